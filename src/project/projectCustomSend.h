#pragma once
// A loaded project's custom send part: the numeric texts and check boxes into the settings,
// the data block and the trigger pages into the module objects. The window and the headless
// runner both apply a project through this.
#include "customsend/sequences.h"
#include "project/projectData.h"

// Sets the texts and boxes of s (the shown page stays), customData and triggerPages (at
// least one page, as the window always holds one).
void ApplyProjectCustomSend(const ProjectData& d, CustomSendSettings& s);
