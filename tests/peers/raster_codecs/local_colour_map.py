# Turns a gifbuild text dump whose image uses the global colour map into one
# whose first image carries the same map as its own (local) table.
import sys

lines = sys.stdin.read().split('\n')
start = lines.index('screen map')
end = lines.index('end', start)
block = lines[start:end + 1]
del lines[start:end + 1]
at = next(i for i, line in enumerate(lines) if line.startswith('image bits'))
block[0] = 'image map'
lines[at:at] = block
print('\n'.join(lines))
