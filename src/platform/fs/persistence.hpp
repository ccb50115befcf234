#pragma once
// How far a file write is carried before the call returns.

namespace qz::fs {

// kDurable: the file and its folder are flushed to disk, so a crash or a
// power cut keeps the new bytes. kVisible: every reader sees the new bytes at
// once (the rename is atomic), but a power cut may lose them; for files that
// mean nothing once the process that wrote them is gone (a running process's
// rendezvous file), where the two flushes would only delay the writer.
enum class Persistence { kDurable, kVisible };

}  // namespace qz::fs
