#include "app/AppView.h"

// Not built yet: filled in by its own change.
namespace quiapp
{
void AppView::install (int) {}
} // namespace quiapp
