// Quad-edge topology (rings, splice, connect, swap) and the plain-double
// predicates the triangulator decides with.
#include "triangulation/quad_edge_mesh.h"

#include <gtest/gtest.h>

namespace {

using Triangulator2D::vertex;
using Edge = QuadEdgeMesh::Edge<vertex>;
using Container = QuadEdgeMesh::EdgeContainer<QuadEdgeMesh::QuadEdgeVector<vertex>, vertex>;

// The quadrilateral o, r, d, l (counterclockwise) split by the diagonal o -> d.
struct Quad {
  // Edges keep the addresses of the four vertices below, so a Quad must stay where it was built: a
  // copy's edges would still point into the original.
  Container container;
  vertex o, r, d, l;
  Edge* diagonal = nullptr;

  Quad(vertex o_, vertex r_, vertex d_, vertex l_) : o(o_), r(r_), d(d_), l(l_) {
    Edge* a = container.new_edge(&o, &r, nullptr, nullptr);
    Edge* b = container.new_edge(&r, &d, nullptr, nullptr);
    // Both arguments start at r, so this joins their two origin rings into one. Each later side is
    // attached the same way at its own corner.
    QuadEdgeMesh::splice(a->sym(), b);
    Edge* c = container.new_edge(&d, &l, nullptr, nullptr);
    QuadEdgeMesh::splice(b->sym(), c);
    Edge* last = container.new_edge(&l, &o, nullptr, nullptr);
    QuadEdgeMesh::splice(c->sym(), last);
    // Closes the loop at o; until here the sides are an open chain with a single face around it.
    QuadEdgeMesh::splice(last->sym(), a);
    // Runs from the end of last (o) to the start of c (d), leaving o, d, l on its left and o, r, d
    // on its right.
    diagonal = QuadEdgeMesh::connect(container, last, c);
  }
};

TEST(QuadEdgeMesh, FreshEdgeRings) {
  Container container;
  Edge* e = container.make_edge();
  EXPECT_EQ(e->onext, e);
  EXPECT_EQ(e->sym()->onext, e->sym());
  // A lone edge has the same face on both sides, so its two dual records share one ring.
  EXPECT_EQ(e->rot()->onext, e->inv_rot());
  EXPECT_EQ(e->rot()->rot(), e->sym());
  EXPECT_EQ(e->inv_rot()->rot(), e);
  EXPECT_EQ(e->org(), nullptr);
  EXPECT_FALSE(e->quad_edge()->constrained);
  EXPECT_FALSE(e->quad_edge()->visited);
}

TEST(QuadEdgeMesh, SpliceTwiceRestoresRings) {
  Container container;
  Edge* a = container.make_edge();
  Edge* b = container.make_edge();
  Edge* c = container.make_edge();
  QuadEdgeMesh::splice(a, b);
  QuadEdgeMesh::splice(a->sym(), c);
  Edge* before[12];
  Edge* records[12];
  for (int i = 0; i < 4; ++i) {
    // All four records of each edge are compared, since a splice changes the dual (face) rings
    // along with the origin rings.
    records[i] = a->quad_edge()->e + i;
    records[4 + i] = b->quad_edge()->e + i;
    records[8 + i] = c->quad_edge()->e + i;
  }
  for (int i = 0; i < 12; ++i) before[i] = records[i]->onext;
  // Before this b shares its ring with a, so b->onext is a; joining c->sym() to the ring must
  // change that.
  QuadEdgeMesh::splice(b, c->sym());
  EXPECT_NE(b->onext, before[4]);
  QuadEdgeMesh::splice(b, c->sym());
  for (int i = 0; i < 12; ++i) EXPECT_EQ(records[i]->onext, before[i]) << "record " << i;
}

TEST(QuadEdgeMesh, ConnectClosesTheFaceAndSwapTurnsTheDiagonal) {
  Quad q({0, 0}, {1, -1}, {2, 0}, {1, 1});
  Edge* e = q.diagonal;
  ASSERT_EQ(e->org(), &q.o);
  ASSERT_EQ(e->dest(), &q.d);
  EXPECT_EQ(e->lnext()->dest(), &q.l);
  EXPECT_EQ(e->onext->dest(), &q.l);
  EXPECT_EQ(e->oprev()->dest(), &q.r);
  EXPECT_EQ(e->sym()->onext->dest(), &q.r);
  EXPECT_EQ(e->lnext()->lnext()->lnext(), e);

  const std::int32_t id = e->quad_edge()->id;
  QuadEdgeMesh::swap(e);
  EXPECT_EQ(e->org(), &q.r);
  EXPECT_EQ(e->dest(), &q.l);
  // The swap relinks the same record instead of making a new edge, so pointers to it stay valid.
  EXPECT_EQ(e->quad_edge()->id, id);
  EXPECT_EQ(e->lnext()->lnext()->lnext(), e);
  EXPECT_EQ(e->sym()->lnext()->lnext()->lnext(), e->sym());

  QuadEdgeMesh::swap(e);
  // Two swaps bring back the same diagonal but may leave it reversed, so either direction passes.
  const bool o_to_d = e->org() == &q.o && e->dest() == &q.d;
  const bool d_to_o = e->org() == &q.d && e->dest() == &q.o;
  EXPECT_TRUE(o_to_d || d_to_o);
}

TEST(QuadEdgeMesh, DeleteUnlinksAndMarks) {
  Quad q({0, 0}, {1, -1}, {2, 0}, {1, 1});
  Edge* e = q.diagonal;
  QuadEdgeMesh::delete_edge(e);
  EXPECT_TRUE(e->quad_edge()->deleted());
  // The quadrilateral is one face again.
  Edge* side = q.container.quad_edges.front()->e;
  // Starts at 1 to count side itself; the limit of 10 ends the walk if the ring is broken. With
  // the diagonal still linked, the face o, r, d would give 3.
  int steps = 1;
  for (Edge* f = side->lnext(); f != side && steps < 10; f = f->lnext()) ++steps;
  EXPECT_EQ(steps, 4);
}

TEST(QuadEdgeMesh, InCircle) {
  const vertex a(0, 0), b(1, 0), c(1, 1);
  // (0, 1) lies exactly on the circle around (0.5, 0.5) with squared radius 0.5, and a point on
  // the circle doesn't count as inside.
  EXPECT_FALSE(QuadEdgeMesh::in_circle(a, b, c, vertex(0, 1)));
  EXPECT_TRUE(QuadEdgeMesh::in_circle(a, b, c, vertex(0.5, 0.5)));
  EXPECT_FALSE(QuadEdgeMesh::in_circle(a, b, c, vertex(3, 3)));
}

TEST(QuadEdgeMesh, OnEdge) {
  const vertex a(0, 0), b(2, 0);
  struct Case {
    vertex x;
    bool expected;
  } cases[] = {
      {{1, 0}, true},       {{3, 0}, false},     {{-1, 0}, false},   {{1e-31, 1e-31}, true},
      {{2, 1e-31}, true},   {{1, 1e-3}, false},  {{0.5, 0}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QuadEdgeMesh::on_edge(c.x, a, b), c.expected) << c.x.x << ", " << c.x.y;
  }
}

TEST(QuadEdgeMesh, CanSwap) {
  Quad convex({0, 0}, {1, -1}, {2, 0}, {1, 1});
  EXPECT_TRUE(QuadEdgeMesh::can_swap(convex.diagonal));
  // The corner at o is reflex: the line from r to l crosses y = 0 near x = -0.86, outside the
  // diagonal's span of 0 to 2.
  Quad reflex({0, 0}, {-1, -0.1}, {2, 0}, {0.5, 1});
  EXPECT_FALSE(QuadEdgeMesh::can_swap(reflex.diagonal));
  // r lies on the diagonal itself, so o, r, d has no area; swapping to r, l gives two triangles of
  // area 0.5.
  Quad flat({0, 0}, {1, 0}, {2, 0}, {1, 1});
  EXPECT_TRUE(QuadEdgeMesh::can_swap(flat.diagonal));
}

TEST(QuadEdgeMesh, IdsGrowAcrossMeshes) {
  Container first;
  const std::int32_t a = first.make_edge()->quad_edge()->id;
  const std::int32_t b = first.make_edge()->quad_edge()->id;
  // Compared with a rather than a fixed number, because the counter is shared by all containers
  // and earlier tests have already advanced it.
  EXPECT_EQ(b, a + 1);
  Container second;
  EXPECT_EQ(second.make_edge()->quad_edge()->id, b + 1);
  EXPECT_EQ(vertex().x, -1.0);
  EXPECT_EQ(vertex().index, -1);
}

}  // namespace
