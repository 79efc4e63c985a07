/*
 * Holds the single app_record that the window code shares.
 */
#include "windows/app.h"

app_record app;
