#pragma once

#include "state/library/open_playlist_controller.h"

#include <QPointer>

class PlaylistStore;

/// Adds a song dropped on a playlist that is not open (a rail row). Every outcome is an edit:
/// read-only playlists and songs already on it change nothing, an add answers with an undo that
/// takes it back out, and anything after a host change is silent.
QCoro::Task<PlaylistEdit> addClipByDrop(QPointer<PlaylistStore> store, QString name, QString clipId);
