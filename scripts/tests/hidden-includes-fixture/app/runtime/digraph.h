// The other spellings the preprocessor takes.
%:include "app/shell/root.h"
#  include_next "app/shell/root.h"
