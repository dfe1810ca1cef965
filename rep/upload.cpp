#include "rep/upload.h"

#include "door/door.h"

namespace rep {

// The reply poster arrives with program starting and the reply dispatcher.
void rep_upload(door::Door&) {}

}  // namespace rep
