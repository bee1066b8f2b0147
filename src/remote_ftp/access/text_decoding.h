#pragma once
// Bytes to text for the editor and strict UTF-8 for protocol lines: the one rule of the file
// helpers, which the explorer and the preview use as well.
#include "files/text_decoding.h"
