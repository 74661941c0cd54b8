// The PCX page image of -z/-Z, drawn onto the page when it is read out.
#include "page/page.h"

// The overlay reader is not built yet: a named PCX page image is not drawn,
// and the read-out carries on. Its implementation replaces this function
// with page.OverlayPcx('Z').
bool DrawPcxPage(Page& page) {
  (void)page;
  return true;
}
