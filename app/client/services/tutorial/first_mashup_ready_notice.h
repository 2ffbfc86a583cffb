#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

class CatalogProcessingStore;
class Preferences;
class TutorialController;

/// Tells a fast-start user once, when the first song is done, that mashups can begin; remembers
/// across launches that it was armed and that it was closed.
class FirstMashupReadyNotice : public QObject
{
    Q_OBJECT
public:
    /// Both stores may be null (the notice then never shows). `preferences` is what `load` opens.
    FirstMashupReadyNotice(CatalogProcessingStore *processing, TutorialController *tutorial, Preferences *preferences,
                           QObject *parent = nullptr);
    ~FirstMashupReadyNotice() override;

    QCoro::Task<> load();
    /// Arms the notice once, for the posture "fast_start" only.
    void armForPosture(const std::optional<QString> &posture);
    void close();
    void dispose();

    [[nodiscard]] bool visible() const { return m_visible; }
    [[nodiscard]] bool loaded() const { return m_loaded; }
    [[nodiscard]] bool armed() const { return m_armed; }
    [[nodiscard]] bool done() const { return m_done; }

signals:
    /// `visible` changed.
    void changed();

private:
    void recompute();

    QPointer<CatalogProcessingStore> m_processing;
    QPointer<TutorialController> m_tutorial;
    Preferences *m_pendingPreferences = nullptr;
    Preferences *m_preferences = nullptr; ///< set by `load`
    bool m_loaded = false;
    bool m_armed = false;
    bool m_done = false;
    bool m_visible = false;
    bool m_disposed = false;
    std::vector<QMetaObject::Connection> m_connections;
};
