#pragma once

#include <boost/json/object.hpp>

#include <optional>
#include <string>
#include <vector>

struct HelperState;

struct NoticeEntry
{
    std::string code;
    std::string message;

    [[nodiscard]] boost::json::object toJson() const;
    bool operator==(const NoticeEntry &) const = default;
};

/// Everything the supervisor tells the client about itself: the body of GET /v1/status and the
/// `status` of every command reply. All sixteen keys are always written, null when absent.
struct StatusDocument
{
    int schema = 1;
    std::string phase = "starting";
    std::optional<int> step;
    std::optional<int> steps;
    std::optional<std::string> labelKey;
    std::optional<std::string> label;
    std::optional<double> fraction;
    std::optional<std::string> engineVersion;
    std::optional<std::string> appVersion;
    std::string helperVersion;
    std::optional<std::string> failureClass;
    std::optional<std::string> message;
    std::optional<int> port;
    std::optional<int> imagePort;
    bool openAtLogin = false;
    std::vector<NoticeEntry> notices;

    [[nodiscard]] static StatusDocument make(const HelperState &state, const std::string &helperVersion,
                                             const std::optional<std::string> &appVersion, bool openAtLogin);
    [[nodiscard]] boost::json::object toJson() const;
    bool operator==(const StatusDocument &) const = default;
};
