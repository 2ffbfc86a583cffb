#pragma once

#include "kit/method_channel.h"
#include "widgets/failures/failure_details.h"
#include "widgets/links/url_opener.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <stdexcept>
#include <vector>

/// A clipboard that records what it was given, or refuses.
class FakeClipboard
{
public:
    bool refuse = false;
    QStringList copied;

    [[nodiscard]] SystemCopy copier()
    {
        return [this](QString text) -> QCoro::Task<> {
            if (refuse)
                throw std::runtime_error("clipboard refused");
            copied << text;
            co_return;
        };
    }
};

/// Stands in for the desktop's URL handler while it lives; records each address handed to it.
class FakeUrlLauncher
{
public:
    bool answer = true;
    bool throws = false;
    std::vector<QUrl> opened;

    FakeUrlLauncher()
    {
        m_previous = UrlOpener::setLauncher([this](const QUrl &url) {
            if (throws)
                throw std::runtime_error("no browser");
            opened.push_back(url);
            return answer;
        });
    }
    ~FakeUrlLauncher() { UrlOpener::setLauncher(std::move(m_previous)); }
    FakeUrlLauncher(const FakeUrlLauncher &) = delete;
    FakeUrlLauncher &operator=(const FakeUrlLauncher &) = delete;

private:
    UrlOpener::Launcher m_previous;
};

/// The host program's end of a method channel: calls the client's handler and keeps every answer.
class ChannelPeer
{
public:
    explicit ChannelPeer(QString channel)
        : m_channel(std::move(channel), ChannelEnd::Host)
    {}
    MethodResult call(const QString &method, const QVariant &arguments = {})
    {
        MethodResult result = QCoro::waitFor(m_channel.invokeMethod(method, arguments));
        answers.push_back(result);
        return result;
    }
    std::vector<MethodResult> answers;

private:
    MethodChannel m_channel;
};
