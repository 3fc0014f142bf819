// Keeps the test support library non-empty before any helper exists.
namespace n4100test { int supportAnchor = 0; }
