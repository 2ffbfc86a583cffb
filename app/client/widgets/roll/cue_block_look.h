#pragma once

#include "models/mix/cue_state.h"

#include <QColor>
#include <QString>

#include <optional>
#include <string>
#include <vector>

class MixStore;

// How rects, blocks and pinned art show cue state: the four looks, their colours, the button on
// the art and what accessibility reads for a cue unit.

enum class CueLookKind { OnByDefault, OnByChoice, OffByDefault, OffByChoice };

/// "CueLookKind.onByDefault" and so on.
[[nodiscard]] QString cueLookKindText(CueLookKind kind);
[[nodiscard]] CueLookKind cueLookKind(CueState state, bool isMain);
[[nodiscard]] inline bool cueLookIsOn(CueLookKind kind)
{
    return kind == CueLookKind::OnByDefault || kind == CueLookKind::OnByChoice;
}
/// The spoken label of a kind ("Vocal, on" and so on).
[[nodiscard]] QString cueLookSpokenLabel(CueLookKind kind);

/// The colour 80 % of the way to opaque white, alpha included.
[[nodiscard]] QColor cueChosenRingColor(const QColor &color);
/// Black at alpha 0.45 over the colour.
[[nodiscard]] QColor cueDimmedBody(const QColor &color);

struct CueArtButton
{
    QString icon; ///< "play" or "mic_off"
    bool offer = false;
    double size = 0;
    bool operator==(const CueArtButton &) const = default;
};
[[nodiscard]] std::optional<CueArtButton> cueArtButtonFor(CueLookKind kind, bool isMain, bool tappable, double artSize);

struct CueSpoken
{
    QString label;
    std::optional<QString> hint; ///< none: the unit offers no tap
};
/// StateError "a Cue mode tap never asks for default" when `asks` is none.
[[nodiscard]] CueSpoken cueSpoken(CueState state, bool isMain, bool tappable, std::optional<CueState> asks = {},
                                  bool someLinesDim = false);

/// The spoken name of the songs: "A to B" for two named ids, else the first name; none without a
/// store or a name.
[[nodiscard]] std::optional<QString> spokenSongOf(const MixStore *store, const std::vector<std::string> &clipIds);
[[nodiscard]] std::optional<QString> spokenClipName(const MixStore *store, const std::optional<std::string> &clipId);
