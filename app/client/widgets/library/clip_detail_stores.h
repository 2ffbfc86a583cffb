#pragma once

#include "kit/json.h"

#include <QPointer>
#include <QString>
#include <QTimeZone>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

struct AppStores;
class CatalogProcessingStore;
class Clock;
class LibraryStore;
class MixStatusStore;
class MixStore;
class OverlayLayer;
class QueryLibraryStore;
class QWidget;
class TranscribeStore;
class WebSocketService;

/// What "Start here" of a song needs; the factory may answer null (no mix screens: no button).
struct StartMixSong
{
    QString clipId;
    QString label;
    std::optional<bool> mixReady;
};
using StartMixButtonFactory = std::function<QWidget *(const StartMixSong &song, QWidget *parent)>;

/// What the song detail and its parts read and write through; every member may be null (the part
/// that needs it then hides or does nothing).
struct ClipDetailStores
{
    QPointer<LibraryStore> library;
    QPointer<MixStore> mixStore;
    QPointer<MixStatusStore> mixStatus;
    QPointer<WebSocketService> link;
    QPointer<TranscribeStore> transcribe;
    QPointer<CatalogProcessingStore> processing;
    /// The library list's store when no open playlist has its own.
    QPointer<QueryLibraryStore> query;
    Clock *clock = nullptr;
    StartMixButtonFactory startMixButton;
    /// None: the system's time zone.
    std::optional<QTimeZone> zone;
};

/// The detail's stores from the app's, sending through `link`.
[[nodiscard]] ClipDetailStores clipDetailStoresOf(const AppStores &stores, WebSocketService *link, Clock *clock,
                                                  StartMixButtonFactory startMixButton);

/// The host's connection (not a guest's); false without a mix store.
[[nodiscard]] bool detailOnHost(const ClipDetailStores &stores);
/// Whether the engine link is up, from the mix store, else from the link.
[[nodiscard]] bool detailConnected(const ClipDetailStores &stores);

/// A list store's refresh; empty without a store.
using DetailRefresh = std::function<QCoro::Task<>()>;
[[nodiscard]] DetailRefresh refreshOf(QueryLibraryStore *store);

/// Message bars for the song detail: read the layer before an await, show after it.
[[nodiscard]] QPointer<OverlayLayer> detailLayerOf(QWidget *widget);
/// The sentence in a bar (4 s unless given) under `key`, in place of the bar on screen; nothing
/// without a layer.
void surfaceFailure(OverlayLayer *layer, const QString &key, const QString &text,
                    std::chrono::milliseconds duration = std::chrono::seconds(4));
/// Logs the refusal under "library" as `action` + " refused" and shows the red failure bar with the
/// reply's details.
void surfaceRefusal(OverlayLayer *layer, const QString &key, const QString &sentence, const json::object &reply,
                    const QString &action);
/// The sentence for a curation write that was not applied: the cause of a thrown write (taken and
/// cleared from the store), else "Couldn't {action}. The change was undone.".
[[nodiscard]] QString curationFailureText(LibraryStore *library, const QString &action);
