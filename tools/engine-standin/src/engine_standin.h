#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace standin {
struct PackCatalog;
struct StandinMix;
class StandinStateStore;
class StandinWorld;
} // namespace standin

class QTcpServer;
class QTimer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

/// One scripted answer of the stand-in engine to one request.
struct StandinStep
{
    enum class Kind {
        Reply,   ///< `fields` merged over {request_id, status "success"}
        Busy,    ///< status `busyStatus` with `retryHint` and `heldBy` when set
        Refuse,  ///< status "error" with `error` = `refusal` and `fields`
        Chunked, ///< the reply split into `totalChunks` chunk frames after a header
        Silence, ///< no answer at all
        Drop,    ///< the connection is aborted without a close frame
        Close,   ///< a close frame with `closeCode` and `closeReason`
    };

    Kind kind = Kind::Reply;
    boost::json::object fields;
    int delayMs = 0;
    std::optional<boost::json::value> retryHint;
    std::optional<std::string> heldBy;
    std::string busyStatus = "processing";
    std::string refusal;
    int totalChunks = 2;
    int closeCode = 1000;
    QString closeReason;

    static StandinStep reply(boost::json::object fields = {});
    static StandinStep busy(std::optional<boost::json::value> retryHint, std::optional<std::string> heldBy = {});
    static StandinStep chunked(boost::json::object fields, int totalChunks);
    static StandinStep refuse(std::string error, boost::json::object fields = {});
    /// The refusal of an action sent on a connection that has not registered as a guest yet.
    static StandinStep unregistered() { return refuse("unregistered_connection"); }
    static StandinStep silence();
    static StandinStep drop();
    static StandinStep close(int code, QString reason = {});
    StandinStep &after(int ms)
    {
        delayMs = ms;
        return *this;
    }
};

/// A stand-in for the audio engine: one port serves `GET /healthz` and WebSocket upgrades (one JSON
/// object per text frame), a second port serves `/health` and `/images/<id>.png`. Tests script the
/// answers per action; an action without a script is answered by its handler, else with success.
class EngineStandin : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        QHostAddress address = QHostAddress::LocalHost;
        quint16 port = 0;      ///< 0 picks a free port
        quint16 imagePort = 0; ///< 0 picks a free port
        std::string buildVersion = TAVOLUNE_APP_VERSION;
        std::string buildFlavor = "direct";
        std::string buildRoot;
    };

    using Handler = std::function<boost::json::object(const boost::json::object &request)>;
    /// A handler that answers later (after asking another service): it calls `answer` once with the
    /// reply's fields; an answer after the connection went is dropped.
    using Answer = std::function<void(boost::json::object fields)>;
    using AsyncHandler = std::function<void(const boost::json::object &request, Answer answer)>;

    /// The largest piece of a reply the stand-in sends in one frame unless told otherwise.
    static constexpr std::size_t kDefaultChunkBytes = 48 * 1024;

    explicit EngineStandin(QObject *parent = nullptr);
    ~EngineStandin() override;

    /// Binds both ports; false with `errorString()` set when either cannot be bound.
    bool start(const Options &options);
    bool start() { return start(Options{}); }
    void stop();
    [[nodiscard]] quint16 port() const;
    [[nodiscard]] quint16 imagePort() const;
    [[nodiscard]] QString errorString() const { return m_error; }

    /// Queues steps for `action`; each request of that action takes the next one.
    void script(const std::string &action, std::vector<StandinStep> steps);
    void setHandler(const std::string &action, Handler handler);
    /// The handler of `action`, or an empty one; lets an answer be wrapped in another.
    [[nodiscard]] Handler handler(const std::string &action) const;
    /// What the handler of `action` answers `request` now, with the status of success unless it
    /// names another; a script is not consulted.
    [[nodiscard]] boost::json::object handlerAnswer(const std::string &action, const boost::json::object &request) const;
    /// Takes the place of the action's handler (a script still comes first).
    void setAsyncHandler(const std::string &action, AsyncHandler handler);
    /// Replaces the `/healthz` body; an empty value restores the build-identity answer.
    void setHealthzBody(std::optional<std::string> rawBody, int status = 200);

    /// A JSON file read for every request of the image port's `/health` and `/host/...` routes: its
    /// keys "health", "host_status", "join_link" and "update_check" each hold {"status": code,
    /// "body": text or JSON value, "delay_ms": wait before answering}. Missing keys keep the
    /// defaults (`/health` answers {"status":"ok"}, `/host/status` a ready line).
    void setBehaviourFile(std::string path) { m_behaviourFile = std::move(path); }

    /// Stamps `host_install_id` on every answer (empty: none), as an engine names its install.
    void setHostInstallId(std::string id) { m_hostInstallId = std::move(id); }
    /// While set, WebSocket upgrades are taken but never answered: the client's handshake hangs.
    void setHoldUpgrades(bool hold) { m_holdUpgrades = hold; }
    [[nodiscard]] int heldUpgradeCount() const;
    /// Stops holding and answers the upgrades held so far, as if they had just come in.
    void releaseHeldUpgrades();
    /// While set, frames are recorded but nothing is answered, heartbeat reads included.
    void setSilent(bool silent) { m_silent = silent; }

    /// Whether every frame carries the receive marks of its connection (`recv_seq` and, unless
    /// switched off below, `recv_contiguous_seq`). Off by default, so scripted frames stay exact.
    void setReportsReceiveMarks(bool reports) { m_reportsReceiveMarks = reports; }
    void setReportsContiguousMark(bool reports) { m_reportsContiguousMark = reports; }
    /// While set, every request is answered "worker_unavailable", as by an engine whose worker starts.
    void setWorkerStarting(bool starting) { m_workerStarting = starting; }
    /// Tracked gestures applied, a repeated request id counted once.
    [[nodiscard]] int appliedCount(const std::string &action) const;

    /// A reply to a request that says `accept_chunked` goes out in chunks once its text is longer
    /// than this many bytes, as many as it needs of at most that size (0: only scripted chunking).
    void setChunkBytes(std::size_t bytes) { m_chunkBytes = bytes; }
    [[nodiscard]] std::size_t chunkBytes() const { return m_chunkBytes; }
    /// `reply` as the engine splits it: a header naming its `request_id` and `totalChunks`, then
    /// `totalChunks` numbered pieces of its JSON text, none cut inside a UTF-8 character.
    [[nodiscard]] static std::vector<boost::json::object> chunkFrames(const boost::json::object &reply,
                                                                      int totalChunks);
    /// How many pieces of at most `maxBytes` the text of `reply` needs (1 when it fits).
    [[nodiscard]] static int chunksNeeded(const boost::json::object &reply, std::size_t maxBytes);

    /// Band names the next "get_boot_state" answers still computing (a partial reply); empty: all
    /// bands ready.
    void setBootStatePending(std::vector<std::string> bands) { m_bootStatePending = std::move(bands); }
    [[nodiscard]] const std::vector<std::string> &bootStatePending() const { return m_bootStatePending; }

    /// Named settings the answers read (the library's warming flag, a scan's resume, each image's
    /// behaviour); a null value removes one.
    void setKnob(const std::string &name, boost::json::value value);
    [[nodiscard]] const boost::json::value *knob(const std::string &name) const;
    /// With the knob "scan_step_mode" true a running scan holds its events: each call releases them up
    /// to and including the next "scan_progress" push. False when no scan event was left to release.
    bool releaseScanStep() { return m_scanStepper && m_scanStepper(); }
    /// The library answers' release of held scan events.
    void setScanStepper(std::function<bool()> stepper) { m_scanStepper = std::move(stepper); }
    /// How `/images/<id>.png` answers for one clip id ("*" for every clip without its own).
    enum class ImageBehaviour { Picture, Missing, Slow, Oversized };
    void setImageBehaviour(const std::string &clipId, ImageBehaviour behaviour);
    /// The wait of a slow image.
    void setSlowImageDelayMs(int ms) { m_slowImageDelayMs = ms; }
    /// The size of an oversized image's body.
    static constexpr qint64 kOversizedImageBytes = 17 * 1024 * 1024;

    /// The mix the engine holds and its transport, which every answer and push reads.
    [[nodiscard]] standin::StandinMix &mix() const { return *m_mix; }
    /// The library, saved mixes and folders behind every answer, kept in the state store.
    [[nodiscard]] standin::StandinWorld &world() const { return *m_world; }
    /// Pushes the transport's playback to every client, as the engine does after every change of
    /// it, and again at every section start and at the mix's end while it plays; the mix is built
    /// on ahead of the playhead first.
    void pushPlayback();
    /// Pushes the mix's content as it stands now, as the engine does after every change of it.
    void pushMixView();

    /// What the engine keeps between its runs (by default nothing); answers read and save through it.
    [[nodiscard]] standin::StandinStateStore &stateStore() const { return *m_state; }
    void setStateStore(std::shared_ptr<standin::StandinStateStore> store);

    /// Sends a frame to every connected client.
    void push(const boost::json::object &frame);
    void dropAll();
    void closeAll(int code, const QString &reason = {});

    [[nodiscard]] int connectionCount() const;
    /// The packs the engine holds and the knobs of its pack verbs.
    [[nodiscard]] standin::PackCatalog &packCatalog() const { return *m_packCatalog; }
    [[nodiscard]] const std::vector<boost::json::object> &receivedFrames() const { return m_received; }
    /// How many WebSocket connections were taken so far, and the frames of the `index`-th one
    /// (0 is the first), in the order they arrived; empty for a connection not taken.
    [[nodiscard]] std::size_t connectionsTaken() const { return m_framesByConnection.size(); }
    [[nodiscard]] std::vector<boost::json::object> connectionFrames(std::size_t index) const;
    [[nodiscard]] std::vector<boost::json::object> receivedFrames(const std::string &action) const;
    /// For each `/healthz` served, how many frames had arrived by then, in order.
    [[nodiscard]] const std::vector<std::size_t> &healthzServedAfterFrames() const { return m_healthzServed; }

signals:
    void clientConnected();
    void frameReceived(const QString &action);

private:
    void onMainConnection();
    void onImageConnection();
    void routeHttp(QTcpSocket *socket, bool mainPort);
    void answerHttp(QTcpSocket *socket, const QByteArray &method, const QByteArray &path, bool mainPort);
    void onWebSocket();
    void onText(QWebSocket *socket, const QString &text);
    void perform(QWebSocket *socket, const boost::json::object &request, const StandinStep &step);
    [[nodiscard]] StandinStep nextStep(const std::string &action, const boost::json::object &request);
    [[nodiscard]] std::string healthzBody() const;
    void send(QWebSocket *socket, boost::json::object frame);

    Options m_options;
    QString m_error;
    std::unique_ptr<QTcpServer> m_main;
    std::unique_ptr<QTcpServer> m_images;
    std::unique_ptr<QWebSocketServer> m_ws;
    QList<QPointer<QWebSocket>> m_clients;
    std::map<std::string, std::deque<StandinStep>> m_scripts;
    std::map<std::string, Handler> m_handlers;
    std::map<std::string, AsyncHandler> m_asyncHandlers;
    std::vector<boost::json::object> m_received;
    std::vector<std::vector<boost::json::object>> m_framesByConnection;
    std::map<const QWebSocket *, std::size_t> m_connectionIndex;
    std::optional<std::string> m_healthzOverride;
    int m_healthzStatus = 200;
    std::vector<std::size_t> m_healthzServed;
    std::string m_hostInstallId;
    std::string m_behaviourFile;
    bool m_holdUpgrades = false;
    bool m_silent = false;
    QList<QPointer<QTcpSocket>> m_heldUpgrades;

    /// How far the engine received a connection's frames.
    struct ReceiveMarks
    {
        std::int64_t recvSeq = -1;
        std::int64_t contiguousSeq = -1;
        std::set<std::int64_t> ahead;
    };
    void noteReceived(const QWebSocket *socket, const boost::json::object &request);
    /// False for a tracked request id the engine applied before.
    bool applyOnce(const std::string &action, const boost::json::object &request);
    std::map<const QWebSocket *, ReceiveMarks> m_marks;
    bool m_reportsReceiveMarks = false;
    bool m_reportsContiguousMark = true;
    bool m_workerStarting = false;
    std::size_t m_chunkBytes = kDefaultChunkBytes;
    std::vector<std::string> m_bootStatePending;
    std::set<std::string> m_appliedIds;
    std::map<std::string, int> m_applied;
    std::map<std::string, boost::json::value> m_knobs;
    std::function<bool()> m_scanStepper;
    std::map<std::string, ImageBehaviour> m_imageBehaviours;
    int m_slowImageDelayMs = 2000;
    std::shared_ptr<standin::PackCatalog> m_packCatalog;
    std::shared_ptr<standin::StandinMix> m_mix;
    std::shared_ptr<standin::StandinWorld> m_world;
    std::shared_ptr<standin::StandinStateStore> m_state;
    QTimer *m_boundary = nullptr;
};
