# Doc comments whose lists random schemas rarely write: an item whose text
# starts like a numbered item, and an item with a second paragraph
# indented to its text.
@0xd5b4b8e2c3a1f0a1;

struct Lists {
  # Before the list.
  # - 1. not a nested list
  # - an item
  #   that goes on
  #
  #   and has a second paragraph
  # 10) a numbered item
  x @0 :UInt8;
}
