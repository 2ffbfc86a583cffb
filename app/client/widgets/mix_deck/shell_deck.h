#pragma once

#include "widgets/mix_deck/deck_scope.h"

struct AppShellHooks;

/// Fills the shell's deck host, deck keys, transport and Live Mix page hooks: the shell's deck wraps its pages, the
/// keys guard the whole shell, and one controls panel controller and live mix key focus per shell
/// are made with it and go with it.
void fillShellDeckHooks(AppShellHooks &hooks, const MixScreens &screens);
