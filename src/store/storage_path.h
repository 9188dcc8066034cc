#pragma once
// Storage paths: one string names a file, a registry value or key, or an HTTP
// resource, and the same few calls read, write and delete text there. The
// player and the uninstaller both use this library.
#include "platform/text_string.h"

namespace morvent::storage {

enum PathKind : int { kFile = 1, kRegistry = 2, kUrl = 3 };

PathKind classifyPath(const TextString& path);
// The text stored there, or empty text when it cannot be read.
TextString readValue(const TextString& path);
// True when the whole value was written. Files are replaced atomically: the
// text goes to a temporary file in the same folder that is then renamed over
// the old one, so a crash leaves either the old or the new content.
bool writeValue(const TextString& path, const TextString& text);
bool deleteValue(const TextString& path);
// Keeps a copy of stored text that could not be read whole, beside the
// original: "<path>.damaged-<YYYYMMDD-HHMMSS>", so that replacing the original
// loses nothing. Says so once on the log. The copy's path, empty when it
// could not be written.
TextString keepDamagedCopy(const TextString& path, const TextString& text);
bool createFolder(const TextString& path);
bool deleteFolder(const TextString& path);

// Parts and joins. Registry paths and URLs are separated by '\', '/' and ':';
// file paths are POSIX paths, separated by '/' alone. A name that is a
// registry path, a URL or a path starting with '/' is absolute and joins to
// nothing; an empty base leaves the name as it is.
TextString joinPath(const TextString& name, const TextString& base);
TextString directoryPart(const TextString& path);
TextString fileNamePart(const TextString& path);
TextString baseNamePart(const TextString& path);
TextString extensionPart(const TextString& path);

// $TMPDIR (else /tmp) without a trailing '/'.
TextString tempFolder();
TextString currentFolder();
// Shell folder identifiers (CSIDL numbers) that callers use.
enum SpecialFolder : int {
    kFolderPrograms = 2,
    kFolderDesktop = 16,
    kFolderCommonPrograms = 23,
    kFolderAppData = 26,
    kFolderProgramFiles = 38,
    kFolderPictures = 39,
    kFolderCommonFiles = 43,
};
TextString specialFolder(int folderId, const TextString& defaultText);

}  // namespace morvent::storage
