#pragma once

#include <QString>

#include <optional>
#include <utility>
#include <vector>

class MixStore;

/// What a song panel header shows about one song of the mix.
struct SongPanelHeaderData
{
    QString title;
    QString artistLine;
    QString clipId;
    QString roleLabel;
    QString partLabel;
    std::optional<double> bpm;
    QString musicalKey;
    QString camelot;
    bool isSpeech = false;
    std::optional<QString> speechSource;
    std::optional<QString> speechDate;
    bool operator==(const SongPanelHeaderData &) const = default;
};

/// The header of a song from the mix's clip directory; a song missing from it keeps its fallback
/// identity. A given `bpm` wins over the directory's.
[[nodiscard]] SongPanelHeaderData songPanelHeaderForClip(const MixStore *mix, const QString &clipId, int section,
                                                         const QString &roleLabel,
                                                         std::optional<double> bpm = std::nullopt);

/// The short facts in order, each (id, text): "part", "bpm", "key".
[[nodiscard]] std::vector<std::pair<QString, QString>> songPanelFacts(const SongPanelHeaderData &header);
/// Where and when a speech recording was made; none for songs or when neither is known.
[[nodiscard]] std::optional<QString> songPanelSpeechOrigin(const SongPanelHeaderData &header);
