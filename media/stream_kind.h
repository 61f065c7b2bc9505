#pragma once

namespace kavrel {

// Which of a video's two streams: the sound or the picture. The one word for
// it from the download of a stream to the track the joined file must hold;
// the streams' file endings and console names are made from it only where
// a file is named or a line is written.
enum class stream_kind { audio, video };

}  // namespace kavrel
