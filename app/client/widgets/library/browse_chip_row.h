#pragma once

#include "models/library/filter_chip_texts.h"

#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>
#include <vector>

class LibraryFilterStore;
class QCheckBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QVBoxLayout;
class QueryLibraryStore;

/// The filter chips over the library list. Chips only write to the filter store; the list that
/// watches it compiles the query.
class BrowseChipRow : public QWidget
{
    Q_OBJECT
public:
    using FacetWanted = std::function<void(const QString &field)>;

    BrowseChipRow(LibraryFilterStore *filter, QueryLibraryStore *query, FacetWanted onFacetWanted,
                  QWidget *parent = nullptr);

    /// The menu a menu chip opens ("vocals", "kind", "energy", "mood", "danceability", "more"), not
    /// shown; null for other axes.
    [[nodiscard]] QMenu *makeMenu(const QString &axis, QWidget *parent);
    /// Opens the counts sheet ("genre", "key") or range sheet ("bpm", "duration").
    void openSheet(const QString &axis);

private:
    void rebuild();
    QPushButton *chip(const QString &axis);

    QPointer<LibraryFilterStore> m_filter;
    QPointer<QueryLibraryStore> m_query;
    FacetWanted m_onFacetWanted;
    QHBoxLayout *m_row = nullptr;
    std::vector<QPushButton *> m_fixed;
    std::vector<QWidget *> m_extra;
};

/// The genre or key sheet: values with their song counts; nothing is stored before "Apply".
class CountsSheet : public QWidget
{
    Q_OBJECT
public:
    CountsSheet(const CountsChipSpec &spec, LibraryFilterStore *filter, QueryLibraryStore *query,
                QWidget *parent = nullptr);
    [[nodiscard]] const QSet<QString> &selection() const { return m_selection; }

signals:
    void applied();

private:
    void rebuild();

    const CountsChipSpec &m_spec;
    QPointer<LibraryFilterStore> m_filter;
    QPointer<QueryLibraryStore> m_query;
    QSet<QString> m_selection;
    QVBoxLayout *m_body = nullptr;
};

/// The BPM or duration sheet: presets, a custom range and a small histogram.
class RangeSheet : public QWidget
{
    Q_OBJECT
public:
    RangeSheet(const RangeChipSpec &spec, LibraryFilterStore *filter, QueryLibraryStore *query,
               QWidget *parent = nullptr);
    [[nodiscard]] const QSet<QString> &selection() const { return m_selection; }

signals:
    void applied();

private:
    void applyCustom();

    const RangeChipSpec &m_spec;
    QPointer<LibraryFilterStore> m_filter;
    QSet<QString> m_selection;
    QLineEdit *m_min = nullptr;
    QLineEdit *m_max = nullptr;
    QLabel *m_error = nullptr;
};
