// The windows always use a dark appearance, the dialogs included.
#pragma once

namespace telvane::ui {

// Sets the application's palette to Telvane's dark colours. Needs a QGuiApplication.
void applyDarkPalette();

}  // namespace telvane::ui
