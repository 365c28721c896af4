// The one source of the targets that only make a shared precompiled header (CMakeLists.txt,
// moxel_precompile_headers): they compile nothing of their own.
