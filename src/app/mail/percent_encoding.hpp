// The mail module's percent escapes, under the names the commands use.
#pragma once
#include "mail/percent_encoding.hpp"

namespace moxel::app {

using mail::percent_encode_mime;
using mail::percent_encode_url;

}  // namespace moxel::app
