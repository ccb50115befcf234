#pragma once
// PreviewState: the live-preview state, registered as managed state at
// start-up, empty. The live-preview code adds its tables here.

namespace qz::preview {

class PreviewState {};

}  // namespace qz::preview
