/* per_name_seek: the straightforward conversion, for comparison. For each
 * wanted name it scans the listing from offset 0, positioning the buffered
 * stream before every 16-byte record and reading one byte at a time, as a
 * first version of the converter naturally would. Same command line, same
 * output for a well-formed listing.
 *
 *   per_name_seek listdata outlist1 outlist2
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

struct wanted { const char *name; int32_t slot_count; };

static const struct wanted table[] = {
    {"PLAYER", 4},  {"d.0000", 28}, {"d.0001", 28}, {"d.0002", 28},
    {"d.0003", 28}, {"d.0004", 28}, {"d.0005", 28}, {"d.0006", 28},
    {"d.0007", 28}, {"d.0008", 28}, {"d.0009", 28}, {"", 0}};

static int find(FILE *listing, const char *name, int32_t *group, int32_t *slot) {
  int32_t offset = 0;
  for (;; offset += 16) {
    unsigned char bytes[7] = {0};
    int c, i;
    if (fseek(listing, offset, SEEK_SET) != 0) return 0;
    c = fgetc(listing);
    if (c == EOF) return 0;
    bytes[0] = (unsigned char)c;
    for (i = 1; i < 6; i++) {
      c = fgetc(listing);
      bytes[i] = c == EOF ? 255 : (unsigned char)c;
    }
    if (strcmp((const char *)bytes, name) != 0) continue;
    for (i = 0; i < 6; i++) (void)fgetc(listing);
    c = fgetc(listing);
    *group = c == EOF ? -1 : c;
    c = fgetc(listing);
    *slot = c == EOF ? -1 : c;
    return 1;
  }
}

int main(int argc, char **argv) {
  FILE *listing, *list1, *list2;
  int row;
  if (argc != 4) {
    fprintf(stderr, "Usage: dirsplit listdata outlist1 outlist2\r\n");
    return 1;
  }
  if ((listing = fopen(argv[1], "rb")) == NULL) { perror(argv[1]); return 1; }
  if ((list1 = fopen(argv[2], "wb")) == NULL) { perror(argv[2]); return 1; }
  if ((list2 = fopen(argv[3], "wb")) == NULL) { perror(argv[3]); return 1; }
  for (row = 0; table[row].slot_count != 0; row++) {
    int32_t group, slot, last_group, last_slot, n = table[row].slot_count - 1;
    if (!find(listing, table[row].name, &group, &slot)) {
      fprintf(stderr, "File not found! %s\r\n", table[row].name);
      return 1;
    }
    last_group = group + n / 16;
    last_slot = slot + n % 16;
    if (last_slot > 16) { last_slot -= 16; last_group++; }
    fprintf(list1, "%s %d %d %d %d\r\n", table[row].name, group, slot, last_group, last_slot);
    fprintf(list2, "%s 0 %d %d\r\n", table[row].name, group, slot);
  }
  fclose(listing);
  fclose(list1);
  fclose(list2);
  return 0;
}
