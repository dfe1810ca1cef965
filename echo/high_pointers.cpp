#include "echo/high_pointers.h"

#include "door/door.h"

namespace echo {

// Applying the pointers arrives with the pointer files and the host's e-mail database.
int set_high_pointers(door::Door&, const HighPointerRecord&) { return 0; }

}  // namespace echo
