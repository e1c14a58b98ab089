#pragma once
// A loaded project's custom send part: the numeric texts and check boxes into the settings,
// the data block and the trigger pages into the custom send data. The window and the headless
// runner both apply a project through this.
#include "customsend/customSendData.h"
#include "customsend/sequences.h"
#include "project/projectData.h"

// Sets the texts and boxes of s (the shown page stays), the data block and the pages (at
// least one page, as the window always holds one).
void ApplyProjectCustomSend(const ProjectData& d, CustomSendSettings& s, CustomSendData& data);
