#pragma once

#include "state/library/mix_source_values.h"

#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <limits>

class ExpertModePreference;
class MixStore;
class PlaylistStore;
class PoolRebuildMarker;
class QCheckBox;
class ElidedLabel;
class QLabel;

/// One lane of the card: a single tappable area with its label, the rebuild marker and the value.
class MixSourceSlot : public QPushButton
{
    Q_OBJECT
public:
    struct Keys
    {
        QString slot;
        QString value;
        QString marker;
    };
    /// `labelWidth` 0: the label takes what it needs (the one-line form).
    MixSourceSlot(Keys keys, int labelWidth, int markerSize, QWidget *parent = nullptr);
    void set(const QString &label, const QString &value, const QString &accessibleLabel, bool rebuilding);
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

private:
    QLabel *m_label = nullptr;
    ElidedLabel *m_value = nullptr;
    PoolRebuildMarker *m_marker = nullptr;
    int m_labelWidth = 0;
};

/// What each lane plays from, stacked (home) or in one line (library); its slots open the source
/// picker.
class MixSourceCard : public QWidget
{
    Q_OBJECT
public:
    struct Inputs
    {
        PlaylistStore *playlists = nullptr;
        /// For expert mode (never a guest's).
        MixStore *mixStore = nullptr;
        ExpertModePreference *expertMode = nullptr;
        int maxWidth = std::numeric_limits<int>::max();
        bool oneLine = false;
        std::function<void()> onDetails;
    };
    explicit MixSourceCard(Inputs inputs, QWidget *parent = nullptr);

    [[nodiscard]] const MixSourceCardValues &values() const { return m_values; }

private:
    void refresh();

    Inputs m_inputs;
    MixSourceCardValues m_values;
    MixSourceSlot *m_main = nullptr;
    MixSourceSlot *m_vocals = nullptr;
};

/// The picker's answer.
struct MixSourcePickAnswer
{
    bool sameAsMain = false;
    QStringList names;
};

/// The picker sheet's body: "Same as main" (vocals only), "Everything" and a box per playlist.
class MixSourcePickerBody : public QWidget
{
    Q_OBJECT
public:
    struct Settings
    {
        bool forVocals = false;
        QString title;
        QStringList playlists;
        std::map<QString, std::int64_t> counts;
        QStringList current;
        bool followsMain = false;
        std::function<QString(const QString &)> nameOf;
    };
    explicit MixSourcePickerBody(Settings settings, QWidget *parent = nullptr);

    [[nodiscard]] const MixSourcePick &pick() const { return m_pick; }

signals:
    void cancelled();
    void applied(const MixSourcePickAnswer &answer);

private:
    void refresh();

    Settings m_settings;
    MixSourcePick m_pick;
    QPushButton *m_sameAsMain = nullptr;
    QPushButton *m_everything = nullptr;
    std::vector<QCheckBox *> m_boxes;
};

/// Opens the source picker for a lane and writes its answer into the playlist store; a write that
/// answers false shows why.
QCoro::Task<> openMixSourcePicker(QWidget *context, PlaylistStore *store, bool forVocals, bool alone = false);
