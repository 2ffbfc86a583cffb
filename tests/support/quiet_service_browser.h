#pragma once

#include "services/guest/service_browser.h"

/// A local network browser that reports nothing by itself: a quiet network, or one whose events the
/// test emits on the browser while a browse is open.
class QuietServiceBrowser final : public ServiceBrowser
{
public:
    void initialize() override {}
    [[nodiscard]] bool hasEvents() const override { return true; }
    void start() override {}
    void stop() override {}
    void resolve(const BrowsedService &) override {}
};
