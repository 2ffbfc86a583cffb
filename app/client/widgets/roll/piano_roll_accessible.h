#pragma once

/// Registers, once, the accessibility interface of the roll: its nodes are virtual children.
void installPianoRollAccessibility();
