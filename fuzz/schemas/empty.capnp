# A file without declarations.
@0xd1f2e3c4b5a6978e;
