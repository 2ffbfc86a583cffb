#pragma once

#include <QString>
#include <QStringList>

#include <vector>

/// Hides song-pack names ("collection:summer-hits" -> "collection:(hidden)") and, when given, the
/// ids and versions of one pack. Case-sensitive. Pure; safe from any thread.
[[nodiscard]] QString redactCollections(const QString &text, const QStringList &ids = {},
                                        const QStringList &versions = {});

/// Replaces every mention of a song id from a downloaded pack, with the non-blank characters
/// touching it, by "(collection clip)". Ids match in any letter case, and with "_" for a blank.
/// Immutable once built; safe to share between threads.
class CollectionClipRedactor
{
public:
    explicit CollectionClipRedactor(const QStringList &clipIds);

    [[nodiscard]] QString redact(const QString &text) const;

private:
    struct Node
    {
        std::vector<std::pair<char32_t, int>> children; // sorted by character
        bool endsWord = false;
    };

    void insert(const QString &word);
    [[nodiscard]] int child(int node, char32_t c) const;

    std::vector<Node> m_nodes;
};
