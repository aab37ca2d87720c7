// A header only delivery itself uses.
