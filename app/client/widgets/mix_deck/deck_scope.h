#pragma once

#include "main/app_stores.h"

#include <QKeyEvent>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class Clock;
class HostScope;
struct BrowsePickRequest;
class ObservableBool;
class RollViewportStore;
class WebSocketService;

/// What a key handler answers: the event was taken, or it goes on to other handlers.
enum class KeyAnswer { Handled, Ignored };

/// The live mix's key focus: the widget the mix page's key listener uses, and the page's handler
/// for every key the deck does not take itself.
class LiveMixKeyFocus : public QObject
{
    Q_OBJECT
public:
    explicit LiveMixKeyFocus(QObject *parent = nullptr);
    ~LiveMixKeyFocus() override;

    /// The focus widget, named "live-mix-keys"; the page that listens places it. Null once disposed.
    [[nodiscard]] QWidget *focusNode() const { return m_node; }
    std::function<KeyAnswer(QKeyEvent *event)> onKey;
    void dispose();

private:
    QPointer<QWidget> m_node;
};

/// The open flag of the DJ controls panel.
class ControlsPanelController : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    [[nodiscard]] bool open() const { return m_open; }
    void toggle();
    void close();

signals:
    void changed();

private:
    bool m_open = false;
};

/// The tutorial's first-mashup invitation as the deck's strip reads it: two lines, each none when
/// there is nothing to say.
class DeckInvitation : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    [[nodiscard]] virtual std::optional<QString> invitationLine() const = 0;
    [[nodiscard]] virtual std::optional<QString> mashupLine() const = 0;
    /// A tap on empty roll space: point at a vocal worth cueing; false when nothing was pointed at.
    virtual bool pointFromNowhere() { return false; }

signals:
    void changed();
};

/// The process-wide objects the mix screens share, made once by whoever builds the shell and handed
/// down. A null member turns its feature off.
struct MixScreens
{
    AppStores stores;
    WebSocketService *link = nullptr;
    Clock *clock = nullptr;
    /// Page stores are made anew under it for every host.
    HostScope *hostScope = nullptr;
    /// True while an "undo_last_edit" from any control waits for its answer.
    ObservableBool *undoInFlight = nullptr;
    /// Whether the inspector's Details tiles start open.
    ObservableBool *detailsOpen = nullptr;
    /// Makes the tutorial's first-mashup invitation for a deck host; none without the tutorial.
    std::function<DeckInvitation *(QObject *parent, QObject *playhead, RollViewportStore *viewport)>
        makeInvitation;
    /// The library's song browser in its picking form; none: pickers show their empty text.
    std::function<QWidget *(const BrowsePickRequest &request, QWidget *parent)> browseSurface;
};

/// What a deck host provides below it; the deck, the panel and the content all get it.
struct MixDeckScope
{
    RollViewportStore *viewport = nullptr;
    LiveMixKeyFocus *keyFocus = nullptr;
    ControlsPanelController *controller = nullptr;
    DeckInvitation *invitation = nullptr;
};

/// Whether a deck scope was handed down: the page then needs no host of its own.
[[nodiscard]] inline bool isAbove(const MixDeckScope *scope)
{
    return scope != nullptr;
}
