#pragma once

class PianoRoll;
class TutorialController;

/// Marks the roll's own tip targets (lane switch, opener, swipes, the alternative songs and the end
/// column's section tile): one anchor per id on the roll, pointing at the part the roll names and
/// resolving only while the roll says its tip may show. Nothing without a tutorial.
void attachRollTutorialAnchors(PianoRoll *roll, TutorialController *tutorial);
