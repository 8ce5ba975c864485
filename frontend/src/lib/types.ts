export interface Settings {
  theme: 'dark' | 'light' | 'system';
  fontSize: number;
  measure: number;
}
