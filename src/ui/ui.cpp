// Anchor for the start page and dialog box library.
