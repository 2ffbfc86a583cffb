// What a hostile engine can cost the client: the link over a real WebSocket against a peer on
// loopback that speaks the wire protocol by hand, so that it can announce and send whatever it likes
// without holding it (a 50 MB frame is written a megabyte at a time). The peer runs on a thread of its
// own; the client's memory and event loop are watched on this one.
#include "kit/fatal_handler.h"
#include "services/engine_link/chunk_assembler.h"
#include "services/engine_link/frame_parse_memory.h"
#include "services/engine_link/link_transport.h"
#include "services/engine_link/websocket_service.h"
#include "services/engine_link/websocket_transport.h"
#include "services/host/host_address.h"
#include "support/app_log_capture.h"
#include "support/virtual_clock.h"
#include "support/wait.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>

#if defined(__SANITIZE_ADDRESS__)
#define TAVOLUNE_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVOLUNE_ADDRESS_SANITIZER 1
#endif
#endif

#ifdef TAVOLUNE_ADDRESS_SANITIZER
// The sanitizer's allocator hooks (its runtime has them; GCC ships no header for them).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, std::size_t),
                                              void (*free_hook)(const volatile void *));
std::size_t __sanitizer_get_allocated_size(const volatile void *p);
}

namespace {

/// Every block the heap hands out and takes back, from the moment the first watch starts, and the
/// most it held at once since the watch last reset it. Any thread allocates.
struct HeapCount
{
    static inline std::atomic<qint64> live{0};
    static inline std::atomic<qint64> peak{0};

    static void allocated(const volatile void *, std::size_t size)
    {
        const qint64 now = live.fetch_add(qint64(size), std::memory_order_relaxed) + qint64(size);
        qint64 seen = peak.load(std::memory_order_relaxed);
        while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
        }
    }
    // Called before the block is freed, so its size is still known.
    static void freed(const volatile void *block)
    {
        live.fetch_sub(qint64(__sanitizer_get_allocated_size(block)), std::memory_order_relaxed);
    }
};

} // namespace
#endif

namespace {

using ms = std::chrono::milliseconds;

/// A WebSocket engine written by hand: it answers "get_thing" and, when told, sends frames the client
/// must refuse. Lives on its own thread; every call from the test goes through `run`.
class RawEnginePeer : public QObject
{
public:
    /// Starts the thread and listens on a free loopback port.
    RawEnginePeer()
    {
        moveToThread(&m_thread);
        m_thread.start();
        run([this] {
            m_server = new QTcpServer(this);
            m_server->listen(QHostAddress::LocalHost, 0);
            m_port = m_server->serverPort();
            connect(m_server, &QTcpServer::newConnection, this, [this] {
                while (QTcpSocket *s = m_server->nextPendingConnection()) {
                    if (m_socket)
                        m_socket->deleteLater();
                    m_socket = s;
                    m_socketObject = s;
                    m_upgraded = false;
                    m_in.clear();
                    connect(s, &QTcpSocket::readyRead, this, [this, s] { read(s); });
                    connect(s, &QTcpSocket::bytesWritten, this, [this, s] { feed(s); });
                    // Compared as plain objects: a socket deleted with the server says so from its
                    // destructor, when it is a socket no more.
                    connect(s, &QTcpSocket::disconnected, this, [this, object = static_cast<QObject *>(s)] {
                        if (object == m_socketObject)
                            m_feeding = nullptr; // a frame cut off by the client ends there
                    });
                }
            });
        });
    }
    ~RawEnginePeer() override
    {
        run([this] {
            delete m_server; // with the connections it accepted
            m_server = nullptr;
        });
        m_thread.quit();
        m_thread.wait();
    }

    [[nodiscard]] quint16 port() const { return m_port; }
    /// Connections upgraded so far.
    [[nodiscard]] int upgrades() const { return m_upgrades.load(); }
    /// Every frame of the last `send` was written, or the client ended the connection first.
    [[nodiscard]] bool sent() const { return m_sent.load(); }

    /// Sends the frames `next` gives (none: done), one after another as the socket takes them, so
    /// the peer never holds more than one of them.
    void send(std::function<std::optional<QByteArray>()> next)
    {
        m_sent = false;
        run([this, next = std::move(next)]() mutable {
            m_next = std::move(next);
            m_feeding = m_socket;
            feed(m_socket.data());
        });
    }

    /// A text frame of `size` payload bytes, a map of one list of small numbers (the costliest text
    /// to parse into values), written a megabyte at a time.
    static std::function<std::optional<QByteArray>()> oneHugeFrame(quint64 size)
    {
        auto written = std::make_shared<quint64>(0);
        return [=]() -> std::optional<QByteArray> {
            if (*written >= size)
                return std::nullopt;
            const quint64 from = *written;
            const quint64 n = std::min<quint64>(size - from, quint64{1} << 20);
            *written += n;
            QByteArray piece = numbersText(from, n, size, R"({"numbers":[)", "7]}");
            return from == 0 ? frameHeader(size) + piece : piece;
        };
    }

    /// Bytes [from, from + n) of a text `size` long: `head`, then "7," over and over, then `tail`.
    static QByteArray numbersText(quint64 from, quint64 n, quint64 size, const QByteArray &head, const QByteArray &tail)
    {
        QByteArray body;
        body.reserve(static_cast<qsizetype>(n));
        const auto headEnd = static_cast<quint64>(head.size());
        const quint64 tailStart = size - static_cast<quint64>(tail.size());
        for (quint64 at = from; at < from + n; ++at) {
            if (at < headEnd)
                body.append(head[static_cast<qsizetype>(at)]);
            else if (at >= tailStart)
                body.append(tail[static_cast<qsizetype>(at - tailStart)]);
            else
                body.append((at - headEnd) % 2 == 0 ? '7' : ',');
        }
        return body;
    }

    static QByteArray frameHeader(quint64 length)
    {
        QByteArray h;
        h.append(char(0x81)); // a whole text frame; a server's frames are not masked
        if (length < 126) {
            h.append(char(length));
        } else if (length < 65536) {
            h.append(char(126));
            h.append(char(length >> 8));
            h.append(char(length & 0xff));
        } else {
            h.append(char(127));
            for (int i = 7; i >= 0; --i)
                h.append(char((length >> (8 * i)) & 0xff));
        }
        return h;
    }
    static QByteArray textFrame(const QByteArray &payload)
    {
        return frameHeader(static_cast<quint64>(payload.size())) + payload;
    }

private:
    void run(const std::function<void()> &step)
    {
        QMetaObject::invokeMethod(this, step, Qt::BlockingQueuedConnection);
    }

    void feed(QTcpSocket *s)
    {
        if (!m_feeding || s != m_feeding)
            return;
        // A few megabytes in flight keep the loopback busy without the peer holding the flood.
        while (s->bytesToWrite() < (qint64{4} << 20)) {
            auto frame = m_next();
            if (!frame) {
                m_feeding = nullptr;
                m_sent = true;
                return;
            }
            s->write(*frame);
        }
    }

    void read(QTcpSocket *s)
    {
        m_in.append(s->readAll());
        if (!m_upgraded) {
            const auto end = m_in.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            QByteArray key;
            for (const QByteArray &line : m_in.left(end).split('\n')) {
                if (line.toLower().startsWith("sec-websocket-key:"))
                    key = line.mid(18).trimmed();
            }
            m_in.remove(0, end + 4);
            const QByteArray accept
                = QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1)
                      .toBase64();
            s->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Accept: "
                     + accept + "\r\n\r\n");
            m_upgraded = true;
            ++m_upgrades;
        }
        // The client's frames: small, whole and masked.
        while (m_in.size() >= 2) {
            const auto b0 = static_cast<quint8>(m_in[0]);
            const auto b1 = static_cast<quint8>(m_in[1]);
            qsizetype at = 2;
            quint64 length = b1 & 0x7f;
            if (length == 126) {
                if (m_in.size() < 4)
                    return;
                length = (quint64(quint8(m_in[2])) << 8) | quint8(m_in[3]);
                at = 4;
            } else if (length == 127) {
                if (m_in.size() < 10)
                    return;
                length = 0;
                for (int i = 0; i < 8; ++i)
                    length = (length << 8) | quint8(m_in[2 + i]);
                at = 10;
            }
            const qsizetype mask = (b1 & 0x80) ? 4 : 0;
            if (m_in.size() < at + mask + static_cast<qsizetype>(length))
                return;
            QByteArray payload = m_in.mid(at + mask, static_cast<qsizetype>(length));
            for (qsizetype i = 0; mask && i < payload.size(); ++i)
                payload[i] = static_cast<char>(payload[i] ^ m_in[at + (i % 4)]);
            m_in.remove(0, at + mask + static_cast<qsizetype>(length));
            const int opcode = b0 & 0x0f;
            if (opcode == 0x8) { // close: answered, then the connection ends
                s->write(QByteArray("\x88\x00", 2));
                s->disconnectFromHost();
                return;
            }
            if (opcode == 0x1)
                answer(s, payload);
        }
    }

    void answer(QTcpSocket *s, const QByteArray &text)
    {
        const auto frame = parseJson(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
        if (!frame || !frame->is_object() || jsonString(frame->as_object(), "action") != "get_thing")
            return; // the rest of what the link sends stays unanswered
        const json::object reply{{"request_id", frame->as_object().at("request_id")}, {"status", "success"}, {"value", 3}};
        s->write(textFrame(QByteArray::fromStdString(encodeJson(reply))));
    }

    QThread m_thread;
    QTcpServer *m_server = nullptr;
    QPointer<QTcpSocket> m_socket;
    QObject *m_socketObject = nullptr; ///< the latest connection, only compared
    QPointer<QTcpSocket> m_feeding;
    QByteArray m_in;
    bool m_upgraded = false;
    std::function<std::optional<QByteArray>()> m_next;
    std::atomic<quint16> m_port{0};
    std::atomic<int> m_upgrades{0};
    std::atomic<bool> m_sent{false};
};

#ifdef TAVOLUNE_ADDRESS_SANITIZER
/// Under the address sanitizer the resident size says little of what the client holds: every freed
/// block waits in the sanitizer's quarantine (256 MiB by default), so a flood of pieces each dropped
/// at once still fills it, and shadow memory comes on top. There the watch counts the heap itself,
/// from the allocator's own hooks: the most held at once, exact, whichever thread allocated it.
class MemoryWatch
{
public:
    static constexpr const char *kWhat = "heap";

    MemoryWatch()
    {
        [[maybe_unused]] static const int hooked
            = __sanitizer_install_malloc_and_free_hooks(&HeapCount::allocated, &HeapCount::freed);
        m_start = HeapCount::live.load();
        HeapCount::peak.store(m_start);
    }
    void sample() {}
    /// The most held above the start, in bytes.
    [[nodiscard]] qint64 growth() const { return HeapCount::peak.load() - m_start; }

private:
    qint64 m_start = 0;
};
#else
/// A /proc/self/status figure in KiB.
long statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(static_cast<qsizetype>(strlen(field))).trimmed().split(' ').at(0).toLong();
    }
    return -1;
}

/// The most this process held while it ran: the kernel's peak, reset first where it may be, and
/// samples taken on every turn of the event loop besides.
class MemoryWatch
{
public:
    static constexpr const char *kWhat = "resident";

    MemoryWatch()
    {
        // "5" resets the peak resident size to the current one.
        if (FILE *f = std::fopen("/proc/self/clear_refs", "w")) {
            std::fputs("5", f);
            std::fclose(f);
        }
        m_start = statusKiB("VmRSS:");
        m_peak = m_start;
    }
    void sample() { m_peak = std::max(m_peak, statusKiB("VmRSS:")); }
    /// The most held above the start, in bytes.
    [[nodiscard]] qint64 growth() const
    {
        return qint64{1024} * (std::max(m_peak, statusKiB("VmHWM:")) - m_start);
    }

private:
    long m_start = 0;
    long m_peak = 0;
};
#endif

/// A zero timer on the client's event loop: the longest it waited between two turns, and a memory
/// sample on each turn.
class LoopWatch
{
public:
    explicit LoopWatch(MemoryWatch &memory)
    {
        m_since.start();
        QObject::connect(&m_tick, &QTimer::timeout, [this, &memory] {
            m_longestMs = std::max(m_longestMs, m_since.restart());
            if (++m_turns % 16 == 0)
                memory.sample();
        });
        m_tick.start(0);
    }
    [[nodiscard]] qint64 longestMs() const { return m_longestMs; }

private:
    QTimer m_tick;
    QElapsedTimer m_since;
    qint64 m_longestMs = 0;
    int m_turns = 0;
};

struct Outcome
{
    bool done = false;
    std::optional<json::object> reply;
    std::string error;
};

QCoro::Task<> capture(QCoro::Task<json::object> task, std::shared_ptr<Outcome> out)
{
    try {
        out->reply = co_await std::move(task);
    } catch (const std::exception &e) {
        out->error = e.what();
    }
    out->done = true;
}

/// Frames of a whole, valid chunked reply to `id` whose text is a list of small numbers: the header,
/// then `pieces` chunks of a megabyte each.
std::function<std::optional<QByteArray>()> numbersReply(std::string id, int pieces)
{
    auto next = std::make_shared<int>(-1);
    const quint64 size = quint64(pieces) << 20;
    // The reply's own quotes are escaped in the text each piece carries.
    const QByteArray head = QByteArray::fromStdString(R"({\"request_id\":\")" + id + R"(\",\"numbers\":[)");
    return [=]() -> std::optional<QByteArray> {
        const int n = (*next)++;
        if (n >= pieces)
            return std::nullopt;
        if (n < 0)
            return RawEnginePeer::textFrame(QByteArray::fromStdString(
                encodeJson(json::object{{"request_id", id}, {"chunked", true}, {"total_chunks", pieces}})));
        QByteArray text = QByteArray::fromStdString(R"({"chunk_of":")" + id + R"(","seq":)" + std::to_string(n)
                                                    + R"(,"data":")");
        text.append(RawEnginePeer::numbersText(quint64(n) << 20, quint64{1} << 20, size, head, "7]}"));
        text.append("\"}");
        return RawEnginePeer::textFrame(text);
    };
}

/// Frames of a chunked reply: the header, then `pieces` chunks of a megabyte each from `firstSeq` on.
std::function<std::optional<QByteArray>()> chunkedFlood(std::string id, std::int64_t totalChunks, int pieces,
                                                        std::int64_t firstSeq)
{
    auto next = std::make_shared<int>(-1);
    const auto filler = std::make_shared<QByteArray>(qsizetype{1} << 20, 'a');
    return [=]() -> std::optional<QByteArray> {
        const int n = (*next)++;
        if (n >= pieces)
            return std::nullopt;
        if (n < 0)
            return RawEnginePeer::textFrame(QByteArray::fromStdString(encodeJson(
                json::object{{"request_id", id}, {"chunked", true}, {"total_chunks", totalChunks}})));
        QByteArray text = QByteArray::fromStdString(R"({"chunk_of":")" + id + R"(","seq":)"
                                                    + std::to_string(firstSeq + n) + R"(,"data":")");
        text.append(*filler);
        text.append("\"}");
        return RawEnginePeer::textFrame(text);
    };
}

} // namespace

class EngineLinkBounds : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(peer.port(), 0);
        link.connectVia(HostAddress{QStringLiteral("127.0.0.1"), peer.port(), false});
        ASSERT_TRUE(waitUntil([&] { return link.isConnected(); }));
    }

    std::shared_ptr<Outcome> request(json::object req)
    {
        auto out = std::make_shared<Outcome>();
        fireAndForget(capture(link.sendRequest(std::move(req)), out));
        return out;
    }

    /// Warning and error lines of the log from record `from` on.
    std::vector<std::string> warningsSince(std::size_t from) const
    {
        std::vector<std::string> out;
        const auto lines = AppLogCapture::sessionLines();
        for (std::size_t i = from; i < lines.size(); ++i) {
            const auto level = jsonString(lines[i], "level");
            if (level == "warn" || level == "error")
                out.emplace_back(jsonString(lines[i], "summary").value_or(""));
        }
        return out;
    }

    AppLogCapture logs;
    VirtualClock clock;
    RawEnginePeer peer;
    WebSocketService link{clock, WebSocketTransport::factory()};
};

TEST_F(EngineLinkBounds, FloodsAndHugeFramesCostABoundedAmountAndTheLinkAnswersAfterwards)
{
    using engine_link::ChunkAssembler;
    using engine_link::FrameParseMemory;
    constexpr quint64 kNumbersFrame = quint64{31} << 20;
    // What the link may hold for unfinished replies, and a frame being read on top.
    constexpr qint64 kHeld = qint64(ChunkAssembler::kMaxHeldBytes) + kMaxInboundFrameBytes;
    // A frame read whole: the socket's bytes, their text in UTF-16 and again in UTF-8 (four times the
    // frame), and what parsing it may take (four times more, and a little); some room besides.
    constexpr qint64 kOneFrame = 10 * qint64(kNumbersFrame);
    static_assert(4 * qint64(kNumbersFrame) + qint64(FrameParseMemory::parseBudget(kNumbersFrame)) < kOneFrame);
    struct Case
    {
        const char *name;
        std::function<std::optional<QByteArray>()> frames;
        const char *waitingId; // the request the flood answers, if any
        const char *warning;   // the one warning line it leaves
        bool dropsConnection;
        qint64 bound; // the most the client may hold above where it started
    };
    const Case cases[] = {
        {"a header announcing a billion pieces, then 400 MiB of them",
         chunkedFlood("liar-ahead", 1'000'000'000, 400, 1), "liar-ahead",
         "chunked header for liar-ahead announces 1000000000 chunks", false, kHeld},
        {"a plausible header, then pieces past the bound of a reply", chunkedFlood("big-reply", 1000, 100, 0),
         "big-reply", "chunked reply for big-reply went over the link's bound of 33554432 bytes", false, kHeld},
        {"a whole chunked reply of 62 MiB of numbers to a request nobody sent", numbersReply("nobody", 62), nullptr,
         "chunked header for nobody answers no request the link is waiting for", false, kHeld},
        {"one 31 MiB frame of small numbers", RawEnginePeer::oneHugeFrame(kNumbersFrame), nullptr,
         "dropping malformed/unhandled inbound frame", false, kOneFrame},
        {"one 50 MB frame", RawEnginePeer::oneHugeFrame(50'000'000), nullptr,
         "connection dropped for a protocol violation (close code 1009", true, kHeld},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t logged = AppLogCapture::sessionLines().size();
        std::shared_ptr<Outcome> waiting;
        if (c.waitingId)
            waiting = request(
                json::object{{"action", "get_mix_content"}, {"accept_chunked", true}, {"request_id", c.waitingId}});
        MemoryWatch memory;
        LoopWatch loop(memory);
        const int upgrades = peer.upgrades();
        peer.send(c.frames);
        ASSERT_TRUE(waitUntil([&] { return peer.sent() || !link.isConnected(); }, 120'000));
        if (c.dropsConnection) {
            ASSERT_TRUE(waitUntil([&] { return !link.isConnected(); }));
            clock.advance(ms(5000)); // the reconnect delay
            ASSERT_TRUE(waitUntil([&] { return link.isConnected() && peer.upgrades() == upgrades + 1; }));
        }
        // Recovered: an ordinary request is answered.
        auto again = request(json::object{{"action", "get_thing"}});
        ASSERT_TRUE(waitUntil([&] { return again->done; }));
        ASSERT_TRUE(again->reply) << again->error;
        EXPECT_EQ(jsonInt(*again->reply, "value"), 3);

        memory.sample();
        EXPECT_LT(memory.growth(), c.bound) << "held " << memory.growth() / (1 << 20) << " MiB of " << MemoryWatch::kWhat;
        std::printf("[ bounds   ] %s: held %lld MiB more %s at most (bound %lld MiB); the event loop waited %lld ms "
                    "at most\n",
                    c.name, static_cast<long long>(memory.growth() >> 20), MemoryWatch::kWhat,
                    static_cast<long long>(c.bound >> 20), static_cast<long long>(loop.longestMs()));
        // The window keeps answering: no turn of its event loop waits for a whole parse of what
        // the peer sent. Generous, for a loaded machine; the figure above is what it took.
        EXPECT_LT(loop.longestMs(), 10'000);
        if (waiting) {
            ASSERT_TRUE(waiting->done);
            EXPECT_TRUE(waiting->error.starts_with(std::string("ReplyTooLargeException(request_id=") + c.waitingId))
                << waiting->error;
        }
        const auto warnings = warningsSince(logged);
        ASSERT_EQ(warnings.size(), 1u) << (warnings.empty() ? std::string() : warnings.back());
        EXPECT_TRUE(warnings[0].starts_with(c.warning)) << warnings[0];
        EXPECT_EQ(link.openChunkAssemblies(), 0u);
    }
}
