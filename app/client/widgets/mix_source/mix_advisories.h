#pragma once

#include <QLabel>
#include <QPointer>
#include <QWidget>

class MixStatusStore;
class MixStore;

/// The amber hourglass beside a mix source while the engine rebuilds that lane's pool.
class PoolRebuildMarker : public QWidget
{
    Q_OBJECT
public:
    explicit PoolRebuildMarker(int iconSize, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

/// An amber advisory line: a warning icon and the text; empty while there is nothing to say.
class AdvisoryLine : public QWidget
{
    Q_OBJECT
public:
    AdvisoryLine(const QString &key, QWidget *parent = nullptr);
    void setText(const std::optional<QString> &text);
    [[nodiscard]] QString text() const;

private:
    QLabel *m_text = nullptr;
};

/// After mix layers were built too late to be heard; nothing without a mix store.
class OverlayLossNotice : public AdvisoryLine
{
    Q_OBJECT
public:
    explicit OverlayLossNotice(MixStore *mixStore, QWidget *parent = nullptr);

private:
    QPointer<MixStore> m_store;
};

/// Missing playlists, else too few unplayed songs for the chosen Mix quality; nothing without a
/// mix status store.
class MixQualitySupplyNotice : public AdvisoryLine
{
    Q_OBJECT
public:
    explicit MixQualitySupplyNotice(MixStatusStore *status, QWidget *parent = nullptr);

private:
    QPointer<MixStatusStore> m_store;
};
