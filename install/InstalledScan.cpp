#include "app/AppView.h"

// Not built yet: filled in by its own change.
namespace quiapp
{
void AppView::refreshLocal() { resized(); repaint(); }
} // namespace quiapp
