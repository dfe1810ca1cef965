// The echo step of the pointer setting: the read pointers of one network's subscribed areas.
#pragma once

namespace run {

struct Door;

struct HighPointerRecord;

// Makes network j current again and moves the read pointer of every area the caller has
// selected ("Setting %s High Msg Read\r"): after a download to what its packet reached in that
// area (an area it did not collect keeps its pointer), for [S] to the area's end now.  A network
// whose areas or caller record cannot be read is passed over without a line.
void set_network_pointers(Door& d, int j, const HighPointerRecord& record);

}  // namespace run
