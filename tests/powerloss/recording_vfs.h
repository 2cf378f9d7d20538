// A VFS layered over SQLite's default one that notes every open, write, truncation, sync and
// deletion SQLite makes on a named file, as marks in the recorder's log ("vfs write dest.session
// 4096@8192"). The simulation uses it to show that the recorder, which sits below SQLite, sees
// SQLite's own I/O exactly as SQLite issues it.
#ifndef MIXER_SESSION_TESTS_POWERLOSS_RECORDING_VFS_H
#define MIXER_SESSION_TESTS_POWERLOSS_RECORDING_VFS_H

namespace powerloss {

// Registers the VFS as the default one; in_mark receives each note.
void install_recording_vfs(void (*in_mark)(const char*));

}  // namespace powerloss

#endif
