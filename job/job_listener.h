#pragma once

#include <functional>

#include "media/stream_kind.h"

namespace kavrel {

// Who wants to know where a job has got to, besides its console: the
// benchmark times the job's phases by it. Each callback may be left empty;
// none is told anything after an error has escaped the job.
struct job_listener {
  // The job has begun: its page has been read, no stream has been asked for.
  std::function<void()> started;
  // A stream's download has ended: `complete` when its file is whole, not
  // when the site refused it.
  std::function<void(stream_kind stream, bool complete)> stream_ended;
  // Both streams are in and the join begins.
  std::function<void()> join_started;
  // The join has ended: `whole` when the joined file is in place.
  std::function<void(bool whole)> join_ended;
};

}  // namespace kavrel
