/*
 * Plays the far end of an engine link in memory, recording what is dialled and sent and throwing
 * failures on demand. The network's factory gives each transport a pointer back to it, so `open()`
 * can log the address there and use up a pending failure.
 */
#include "support/fake_link_transport.h"

#include <stdexcept>

void FakeLinkTransport::open(const QUrl &dialled)
{
    url = dialled;
    if (auto *net = m_network) {
        // Logged before the failure check, so a dial that throws still shows its address.
        net->m_urls.append(dialled);
        if (net->failNextOpen) {
            net->failNextOpen = false;
            throw std::runtime_error("no route to host");
        }
    }
}

void FakeLinkTransport::sendText(const QString &text)
{
    // As the real socket: nothing can be written before the handshake completed.
    if (!m_open)
        throw std::runtime_error("the WebSocket is not open");
    if (failSends || closed)
        throw std::runtime_error("socket closed");
    auto parsed = parseJson(text.toStdString());
    if (!parsed || !parsed->is_object())
        throw std::runtime_error("the link wrote something that is not a JSON object");
    sent.push_back(parsed->get_object());
}

void FakeLinkTransport::end(int code, const QString &reason)
{
    m_closeCode = code;
    m_closeReason = reason;
    emit streamEnded();
}

std::vector<json::object> FakeLinkTransport::sentFrames(const std::string &action) const
{
    std::vector<json::object> out;
    for (const auto &frame : sent) {
        if (action.empty() || jsonString(frame, "action") == action)
            out.push_back(frame);
    }
    return out;
}

LinkTransportFactory FakeLinkNetwork::factory()
{
    return [this] {
        auto transport = std::make_unique<FakeLinkTransport>(this);
        // Held as a QPointer: the entry turns null when the link destroys its transport, yet
        // `dialCount()` still counts it.
        m_made.append(transport.get());
        return transport;
    };
}

FakeLinkTransport *FakeLinkNetwork::latest() const
{
    return m_made.isEmpty() ? nullptr : m_made.back().data();
}
