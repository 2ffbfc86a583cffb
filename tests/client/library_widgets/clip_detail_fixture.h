#pragma once

#include "library_widget_fixture.h"
#include "services/engine_link/failure_copy.h"
#include "state/library/catalog_processing_store.h"
#include "state/library/library_store.h"
#include "state/mix/job_stores.h"
#include "widgets/library/clip_detail.h"

#include <QTimeZone>

#include <string>

/// The song detail's stores over a test's stores and link, in a time zone an hour east of UTC.
inline ClipDetailStores detailStoresOver(TestStores &t, WebSocketService &link, LibraryStore &library,
                                         TranscribeStore &transcribe, CatalogProcessingStore &processing)
{
    ClipDetailStores s;
    s.library = &library;
    s.mixStore = &t.mixStore();
    s.mixStatus = &t.mixStatus();
    s.link = &link;
    s.transcribe = &transcribe;
    s.processing = &processing;
    s.clock = &t.clock();
    s.zone = QTimeZone(3600);
    return s;
}

/// The song detail over the real link on a fake connection, with its own library, transcribe and
/// processing stores, in a time zone an hour east of UTC.
class ClipDetailTest : public LibraryWidgetTest
{
protected:
    void SetUp() override
    {
        transport = connectLink();
        link.setTranscribeStore(&transcribe);
        library.setFailureClassifier(
            [this](const std::exception_ptr &f) { return causeOfFailure(f, link.isConnected()); });
    }

    [[nodiscard]] ClipDetailStores detailStores()
    {
        ClipDetailStores s = detailStoresOver(t, link, library, transcribe, processing);
        s.query = &query;
        return s;
    }

    /// The library as "get_library_with_features" would send it: one entry per JSON object text.
    void holdInLibrary(const std::vector<const char *> &clips)
    {
        json::array list;
        for (const char *clip : clips)
            list.push_back(object(clip));
        library.replaceFromWire(list, std::int64_t(list.size()));
        WidgetHarness::flush();
    }

    static QueryClipRow rowOf(const char *text)
    {
        auto row = QueryClipRow::fromWire(object(text));
        EXPECT_TRUE(row) << text;
        return row ? *row : QueryClipRow{};
    }

    ClipDetailDrawer *showDrawer()
    {
        auto *drawer = new ClipDetailDrawer(detailStores());
        showInWindow(drawer, QSize(420, 1000));
        WidgetHarness::flush();
        return drawer;
    }

    /// Answers the given frame (not necessarily the latest) with `fields`.
    void replyTo(const json::object &frame, json::object fields)
    {
        json::object out{{"request_id", frame.at("request_id")}};
        for (const auto &f : fields)
            out[f.key()] = f.value();
        transport->receive(out);
        WidgetHarness::flush();
    }

    [[nodiscard]] std::vector<json::object> sent(const char *action) const { return transport->sentFrames(action); }

    LibraryStore library{t.hostScope()};
    TranscribeStore transcribe{t.clock()};
    CatalogProcessingStore processing{t.hostScope()};
};

inline const json::object kDetailSuccess{{"status", "success"}};
inline const json::object kDetailRefused{{"status", "error"}, {"code", "server_error"}, {"message", "no"}};
