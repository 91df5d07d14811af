// A raster read line by line, from the top, as many times as a run needs it: each pass over
// the image starts again at line 0. The readers of every input format give their lines this
// way, so that a run holds only the lines its stages need.
#ifndef TALVEX_LINE_SOURCE_H
#define TALVEX_LINE_SOURCE_H

template <typename T>
class LineSource {
public:
    virtual ~LineSource() = default;
    virtual int lines() const = 0;
    virtual int cols() const = 0;
    // Back to line 0.
    virtual void restart() = 0;
    // The next n lines, n × cols() values, into out.
    virtual void read(int n, T* out) = 0;
};

#endif
