// What the tokenizer needs from the rest of the library, for the fuzz build:
// the log is dropped (messages are not what is fuzzed) and the resource
// store holds no template.
#include "libtarn/core/log.h"
#include "libtarn/package/resource_table.h"

void tarn_log(int, const char*, const char*, ...) {}

const resource* find_template(const char*) { return nullptr; }
