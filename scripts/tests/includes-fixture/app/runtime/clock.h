// The runtime's clock: a header the others reach from the tree's root.
