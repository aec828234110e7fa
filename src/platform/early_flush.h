// Writing staged data out while a run goes on. A run that stages many files
// would otherwise find them all still in memory at its commit, and wait there
// for the whole flush (on slow flash, a second or more). A short-lived helper
// thread flushes the file system when asked, so that by the commit most of
// the data is already written and the commit's own flush, which the journal
// relies on, has little left to do. Nothing depends on these flushes: they
// write early what would be written anyway, and a request that finds a flush
// under way (or no thread to be had) is simply dropped.
#pragma once

// Asks for the file system of the open descriptor fd to be flushed (syncfs)
// in the background (fd is duplicated), unless a flush is under way.
void flushInBackground(int fd);

// The flushes made in the background since the process started (for tests).
unsigned backgroundFlushesDone();
