#pragma once

#include "widgets/settings/settings_context.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

class MixStore;
class ProcessingPostureStore;
class QCheckBox;
class QVBoxLayout;

/// "Song preparation": how the host prepares songs, read and written through the posture store.
/// The switches always show the host's posture: a flip asks, and the store's re-read moves them.
class ProcessingPostureSection : public QWidget
{
    Q_OBJECT
public:
    explicit ProcessingPostureSection(const SettingsContext &context, QWidget *parent = nullptr);
    [[nodiscard]] bool writing() const { return m_writing; }

private:
    enum class Lever { Pin, Idle, Asap };
    void refresh();
    void maybeFetch();
    QCoro::Task<> writeSetting(Lever lever, bool on);
    [[nodiscard]] bool isHost() const;
    QCheckBox *addSwitch(const QString &label, const QString &key, Lever lever, bool on, QVBoxLayout *column);

    QPointer<ProcessingPostureStore> m_store;
    QPointer<MixStore> m_mix;
    bool m_writing = false;
    bool m_fetched = false;
    QVBoxLayout *m_column;
};
