#pragma once

#include "kit/json.h"
#include "models/library/clip_features.h"
#include "widgets/library/clip_detail_stores.h"

#include <QDialog>
#include <QFrame>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QLineEdit;
class QHBoxLayout;
class QLabel;
class QToolButton;
class WrapRow;

/// Edits the title and artists a song is shown with. Its answer is the edit map of
/// `metadataEditMap`; Return in "Title" moves on to "Artists", Return in "Artists" saves.
class MetadataEditDialog : public QDialog
{
    Q_OBJECT
public:
    MetadataEditDialog(const std::optional<QString> &title, const std::optional<QStringList> &artists,
                       QWidget *parent = nullptr);

    [[nodiscard]] json::object editMap() const;
    [[nodiscard]] QLineEdit *titleField() const { return m_title; }
    [[nodiscard]] QLineEdit *artistsField() const { return m_artists; }

    /// Opens the dialog over `over` with `open()`; the edit map once saved, none when cancelled or
    /// dismissed.
    static QCoro::Task<std::optional<json::object>> ask(QWidget *over, std::optional<QString> title,
                                                        std::optional<QStringList> artists);

private:
    QLineEdit *m_title;
    QLineEdit *m_artists;
};

/// Five stars for the ratings 1 to 5; pressing the current rating clears it. Plain stars when not
/// editable.
class RatingRow : public QWidget
{
    Q_OBJECT
public:
    RatingRow(ClipDetailStores stores, bool editable, QWidget *parent = nullptr);
    void setFeatures(const ClipFeatures &features);
    QCoro::Task<> rate(int stars);

private:
    ClipDetailStores m_stores;
    bool m_editable;
    std::optional<ClipFeatures> m_features;
    QHBoxLayout *m_row;
};

/// A rounded tag with a small close button when it can be removed.
class TagChip : public QFrame
{
    Q_OBJECT
public:
    TagChip(const QString &tag, std::function<void()> onRemove, QWidget *parent = nullptr);
};

/// A song's tags as chips, and a field that adds one per Return and keeps the focus.
class TagSection : public QWidget
{
    Q_OBJECT
public:
    TagSection(ClipDetailStores stores, bool editable, QWidget *parent = nullptr);
    void setFeatures(const ClipFeatures &features);
    [[nodiscard]] QLineEdit *field() const { return m_field; }

    void submitTag(const QString &text);
    void removeTag(const QString &tag);
    QCoro::Task<> writeTags(QStringList tags);

private:
    void refreshChips();

    ClipDetailStores m_stores;
    bool m_editable;
    std::optional<ClipFeatures> m_features;
    QWidget *m_chips;
    WrapRow *m_wrap;
    QLineEdit *m_field = nullptr;
};
