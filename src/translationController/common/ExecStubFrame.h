/* The frame an exec stub pushes around its core: the minimal area only. */
#pragma once

#define EXEC_STUB_FRAME 112
