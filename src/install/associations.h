#pragma once
// File associations: which of the player's extensions the desktop opens with
// the player. An extension's association lives in two places of the
// registry (its class key's default value names the file class, its
// Explorer key's "Application" names the program) and, for the desktop, in
// the default application of its MIME type (shell.h). Associating saves
// what was there before in backup values; releasing puts it back.
//
// Several extensions share a MIME type (AVI and DIVX, the five MPEG ones):
// the type stays the player's while any of them is associated, and each
// associated one carries the same backup of the type's previous default,
// so that whichever goes last puts it back.
//
// Threads: any one thread at a time (the registry is safe, the desktop's
// list is replaced whole).
#include <string>
#include <vector>

#include "install/extensions.h"
#include "platform/error.h"

namespace morvent::install {

// Whether the extension opens with the player: its class is the player's,
// or else its Explorer key names the player.
bool IsAssociated(const ExtensionInfo& ext);
// Makes the player the extension's handler, keeping what was there before.
Result<std::monostate> Associate(const ExtensionInfo& ext);
// Takes the player's association back and restores the previous one; an
// extension another program has taken is left as it is.
Result<std::monostate> Release(const ExtensionInfo& ext);

}  // namespace morvent::install
