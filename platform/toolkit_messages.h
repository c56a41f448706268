#pragma once
// The toolkit's own messages (its image readers, platform plugins, font and
// path lookups). In a release build standard error carries only what the
// viewer itself says, so they are dropped, except critical and fatal ones; a
// debug build keeps them all. Installed before the toolkit starts; what is
// installed after it (ToolkitStartWatch) hands on to it.
namespace ToolkitMessages {
void Install();
} // namespace ToolkitMessages
