// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window toolkit the programs were written against, over Qt Widgets: places in twips, the
// Japanese UI fonts, the message box with its help file, the beep, the drive, directory and file
// lists, the data control with its data-bound grid, and the progress bar.
//
// One header for all of it; each family is in platform/ui/.

#include "platform/ask.h"
#include "platform/progress.h"
#include "platform/ui/application.h"
#include "platform/ui/busy.h"
#include "platform/ui/combo_box.h"
#include "platform/ui/data_grid.h"
#include "platform/ui/fonts_twips.h"
#include "platform/ui/lists.h"
#include "platform/ui/message_box.h"
#include "platform/ui/progress_bar.h"
#include "platform/ui/texts.h"
