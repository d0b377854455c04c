// This file implements the judgement of a register write.
#include "link/WriteOutcome.h"

#include "link/LinkLibrary.h"

namespace tr {

WriteOutcome writeOutcome(CallResult first, CallResult repeat, LinkError error)
{
    // The repeat is made only after a failed first write, so the last call
    // made decides.
    const CallResult last = repeat ? repeat : first;
    if (!last)
        return WriteOutcome::NoLibrary;
    if (*last != LinkLibrary::Failed)
        return WriteOutcome::Written;
    switch (error) {
    case LinkError::Exception: return WriteOutcome::RefusedByMeter;
    case LinkError::Timeout: return WriteOutcome::NoAnswer;
    case LinkError::Refused: return WriteOutcome::NotOpen;
    default: return WriteOutcome::Failed;
    }
}

} // namespace tr
