// The style and script every fleet page carries inline.
#pragma once

extern const char* const fleet_page_style;
extern const char* const fleet_page_script;
