#pragma once

#include "models/library/library_query_compiler.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

class Preferences;

/// An older sort choice, kept only to be written back.
enum class LibrarySort { DefaultOrder, TitleAsc, TitleDesc, ArtistAsc, ArtistDesc };

/// The chips, search text, playlist lens and sort the library list is narrowed and ordered by.
/// The app-wide instance is made with the preferences and remembers chips and sort across launches;
/// the panel's and picker's instances are made without and never touch them.
class LibraryFilterStore : public QObject
{
    Q_OBJECT
public:
    explicit LibraryFilterStore(Preferences *preferences = nullptr, QObject *parent = nullptr);
    /// An instance that starts with another sort (the open playlist panel's "defaultOrder").
    LibraryFilterStore(const QString &querySortName, QObject *parent);

    static inline const QString kChipsKey = QStringLiteral("cycle32_library_filter_active");
    static inline const QString kLegacySortKey = QStringLiteral("library_sort_order");
    static inline const QString kQuerySortKey = QStringLiteral("library_query_sort_order");

    /// Reads the chips and both sorts; writes are held back until this has run. Nothing without
    /// preferences.
    void load();

    [[nodiscard]] QStringList active() const { return m_chips; }
    [[nodiscard]] bool isActive(const QString &chip) const { return m_chips.contains(chip); }
    [[nodiscard]] const QString &searchText() const { return m_searchText; }
    [[nodiscard]] const std::optional<QString> &scopePlaylist() const { return m_scopePlaylist; }
    [[nodiscard]] const std::optional<QSet<QString>> &scopeClipIds() const { return m_scopeClipIds; }
    [[nodiscard]] const QString &querySortName() const { return m_querySortName; }
    [[nodiscard]] LibrarySort legacySort() const { return m_legacySort; }
    [[nodiscard]] bool restoredFromLastVisit() const { return m_restoredFromLastVisit; }
    [[nodiscard]] bool loaded() const { return m_loaded; }
    /// What the compiler reads.
    [[nodiscard]] LibraryFilterSelection selection() const { return {m_chips, m_searchText, m_scopePlaylist}; }

    void toggleFilter(const QString &chip);
    void setAxisValues(const QString &axis, const QSet<QString> &values);
    void clearAxis(const QString &axis) { setAxisValues(axis, {}); }
    void clear();
    [[nodiscard]] QSet<QString> valuesForAxis(const QString &axis) const;
    [[nodiscard]] bool axisIsActive(const QString &axis) const { return !valuesForAxis(axis).isEmpty(); }
    [[nodiscard]] QStringList activeAxes() const;
    void setQuerySortName(const QString &name);
    void setSearchText(const QString &text);
    void setScopePlaylist(const std::optional<QString> &name, std::optional<QSet<QString>> clipIds = std::nullopt);
    void clearScope() { setScopePlaylist(std::nullopt); }

    [[nodiscard]] static bool isNoOp(const QString &chip) { return chip == u"explicit"; }
    [[nodiscard]] static bool isRetiredGenreChip(const QString &chip)
    {
        return chip.startsWith(u"genre:") && chip.contains(u"--");
    }
    [[nodiscard]] static QString legacySortName(LibrarySort sort);

signals:
    void changed();

private:
    void queueWrite();

    Preferences *m_preferences = nullptr;
    QStringList m_chips;
    QString m_searchText;
    std::optional<QString> m_scopePlaylist;
    std::optional<QSet<QString>> m_scopeClipIds;
    QString m_querySortName = QStringLiteral("recentlyAdded");
    LibrarySort m_legacySort = LibrarySort::DefaultOrder;
    bool m_restoredFromLastVisit = false;
    bool m_loaded = false;
};
